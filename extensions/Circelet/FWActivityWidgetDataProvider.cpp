/*
 * Keeps one query for today's activity summary running and passes its deliveries to a completion
 * on the main queue. Starting sends a sync request, gets a query from the health store and then
 * executes it; each delivery hops from the store's callback to the main queue, where it is
 * remembered and handed on. The shared state is query_: while set it blocks a second start, and
 * queued deliveries are checked against it before they count.
 */
#include "extensions/Circelet/FWActivityWidgetDataProvider.h"

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace circelet {

const platform::log::Logger& FWActivityWidgetLog() {
  return platform::log::Logger::get("com.orvek.healthd", "activity");
}

namespace {
std::string describe(const std::optional<platform::Error>& error) { return error ? error->description() : "(null)"; }
std::string describe(const std::optional<FWActivitySummary>& summary) {
  if (!summary) return "(null)";
  const auto& d = summary->day;
  return "<FWActivitySummary day " + std::to_string(d.cacheIndex) + " move " + std::to_string(d.activeEnergy) + "/" +
         std::to_string(d.activeEnergyGoal) + " exercise " + std::to_string(d.exerciseMinutes) + "/" +
         std::to_string(d.exerciseGoal) + " stand " + std::to_string(d.standHours) + "/" + std::to_string(d.standGoal) + ">";
}
}  // namespace

std::shared_ptr<FWActivityWidgetDataProvider> FWActivityWidgetDataProvider::initWithHealthStore(
    std::shared_ptr<FWActivityWidgetHealthStore> store) {
  return std::make_shared<FWActivityWidgetDataProvider>(Private{}, std::move(store));
}

void FWActivityWidgetDataProvider::startRefreshingTodayActivitySummaryWithCompletion(Completion completion) {
  if (query_) return;
  const auto& log = FWActivityWidgetLog();
  log.info("Requesting data sync");
  // The outcome is only logged. The query below starts without waiting for it, so a failed sync
  // does not hold back the summary.
  store_->syncHealthDataWithPairedDevice(1, [](bool success, const std::optional<platform::Error>& error) {
    FWActivityWidgetLog().info("Data Sync Request %{public}@. Error: %{public}@", success ? "successful" : "unsucessful",
                               describe(error));
  });
  std::weak_ptr<FWActivityWidgetDataProvider> weak = weak_from_this();
  auto shared_completion = std::make_shared<Completion>(std::move(completion));
  // The handler must recognise its own query, which does not exist until the call below returns,
  // so it captures this empty slot, filled before executeQuery. The slot is weak so that a query
  // holding its handler does not keep itself alive.
  auto query = std::make_shared<std::weak_ptr<FWActivitySummaryQuery>>();
  query_ = store_->currentActivitySummaryQuery(
      [weak, shared_completion, query](const std::optional<FWActivitySummary>& summary, const std::optional<platform::Error>& error) {
        auto running = query->lock();
        FWActivityWidgetLog().info("Query returned: %@ summary: %@ error: %@", running ? running->description() : "(null)",
                                   describe(summary), describe(error));
        // If query A is stopped and B started while A's block waits here, query_ is B but the slot
        // yields A or null, so the block returns and A's summary cannot overwrite B's.
        platform::dispatch::Queue::main()->async([weak, shared_completion, query, summary, error] {
          auto self = weak.lock();
          // A delivery that was on its way when the query stopped is not this query's any more.
          if (!self || !self->query_ || self->query_ != query->lock()) return;
          self->lastActivitySummary_ = summary;
          if (*shared_completion) (*shared_completion)(summary, error);
        });
      });
  *query = query_;
  log.info("Running current activity summary query: %@ with health store: %@", query_->description(), store_->description());
  store_->executeQuery(query_);
}

void FWActivityWidgetDataProvider::stopRefreshingTodayActivitySummary() {
  if (!query_) return;
  FWActivityWidgetLog().info("Stopping current activity summary query: %@ with health store: %@", query_->description(),
                             store_->description());
  // Stopping needs the pointer, so it is cleared afterwards; clearing it also turns away
  // deliveries already queued on the main queue.
  store_->stopQuery(query_);
  query_.reset();
}

}  // namespace circelet
