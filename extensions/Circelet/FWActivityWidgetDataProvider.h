// The activity widget's source of today's summary: one long-running query of the health
// store, started after asking the store to pull fresh data from the paired wrist device.
//
// Contract:
// - Main queue only. Deliveries reach the completion on the main queue, for as long as
//   the query runs and the provider exists; lastActivitySummary is set (also to none)
//   just before each.
// - Starting while a query runs does nothing: the running query's completion keeps the
//   deliveries and the new one is never called.
// - Stopping keeps lastActivitySummary.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "extensions/Circelet/FWActivityWidgetHealthStore.h"
#include "platform/log/Log.h"

namespace circelet {

class FWActivityWidgetDataProvider : public std::enable_shared_from_this<FWActivityWidgetDataProvider> {
 public:
  using Completion =
      std::function<void(const std::optional<FWActivitySummary>& summary, const std::optional<platform::Error>& error)>;
  static std::shared_ptr<FWActivityWidgetDataProvider> initWithHealthStore(std::shared_ptr<FWActivityWidgetHealthStore> store);

  void startRefreshingTodayActivitySummaryWithCompletion(Completion completion);
  void stopRefreshingTodayActivitySummary();
  bool isRefreshing() const { return query_ != nullptr; }

  const std::optional<FWActivitySummary>& lastActivitySummary() const { return lastActivitySummary_; }
  void setLastActivitySummary(std::optional<FWActivitySummary> summary) { lastActivitySummary_ = std::move(summary); }

  struct Private {};
  FWActivityWidgetDataProvider(Private, std::shared_ptr<FWActivityWidgetHealthStore> store) : store_(std::move(store)) {}

 private:
  std::shared_ptr<FWActivityWidgetHealthStore> store_;
  std::shared_ptr<FWActivitySummaryQuery> query_;
  std::optional<FWActivitySummary> lastActivitySummary_;
};

// The category every activity widget line goes to.
const platform::log::Logger& FWActivityWidgetLog();

}  // namespace circelet
