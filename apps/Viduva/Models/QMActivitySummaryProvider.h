// The activity summaries the summary cells show (the Data tab's activity row and Today's
// activity card): one long-running query of the last 366 days, from which every scope's
// summaries and chart point sets are taken, one point set per day (per month at the year
// scope, the days' mean).
//
// Contract:
// - One provider per service container (sharedProviderForProfile), whatever number of
//   cells show it; it lives while any of them holds it.
// - loading until the query first answers, and again after a change of day until the new
//   year answers; a failed answer keeps what was held.
// - Change handlers run on the main queue after each answer, while their owner lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "apps/Viduva/Models/Categories/SMDisplayType+QMExtensions.h"
#include "apps/Viduva/Models/QMPortraitActivitySummaryChartDataProvider.h"
#include "apps/Viduva/Models/QMProfileServices.h"
#include "platform/health/SMHealthStore.h"

namespace viduva {

class QMActivitySummaryProvider : public QMActivitySummaryCellProvider,
                                  public std::enable_shared_from_this<QMActivitySummaryProvider> {
 public:
  static std::shared_ptr<QMActivitySummaryProvider> create(std::shared_ptr<QMProfileServices> profile);
  ~QMActivitySummaryProvider() override;
  void start();
  // After a change of day: the query moves on to the year that ends today.
  void dayMayHaveChanged();
  bool activitySummariesAreLoading() const { return loading_; }
  // Day scope (3): today's summary alone, when the store has one; other scopes: every day
  // of the scope's range that the store holds.
  std::vector<platform::health::SMActivitySummary> activitySummariesForTimeScope(std::int64_t scope) const;
  std::vector<QMActivitySummaryChartPointSet> activitySummaryChartPointsForTimeScope(std::int64_t scope) const;
  // The x range of a scope: [start, end) in seconds.
  std::pair<double, double> dateRangeForTimeScope(std::int64_t scope) const;
  // Whether a day (a cache index) lies in the year the query reads, and its summary once
  // the query has answered (nothing for a day the store holds no summary of).
  bool holdsCacheIndex(std::int64_t index) const {
    return query_ && index <= todayIndex_ && index > todayIndex_ - kHeldDays;
  }
  std::optional<platform::health::SMActivitySummary> activitySummaryForCacheIndex(std::int64_t index) const;
  static constexpr std::int64_t kHeldDays = 366;
  // The newest day the store holds, whose goals the goal lines show.
  std::optional<platform::health::SMActivitySummary> latestActivitySummary() const;
  void addChangeHandler(std::weak_ptr<const void> owner, std::function<void()> handler);
  // The one of the profile's chart data cache, made on first use.
  static std::shared_ptr<QMActivitySummaryProvider> sharedProviderForProfile(const std::shared_ptr<QMProfileServices>& profile);

  struct Private {};
  QMActivitySummaryProvider(Private, std::shared_ptr<QMProfileServices> profile) : profile_(std::move(profile)) {}

 private:
  double dateOfIndex(std::int64_t index) const;
  std::shared_ptr<QMProfileServices> profile_;
  std::shared_ptr<platform::health::SMActivitySummaryQuery> query_;
  std::vector<platform::health::SMActivitySummary> summaries_;  // ascending cache index
  std::int64_t todayIndex_ = 0;
  bool loading_ = true;
  std::vector<std::pair<std::weak_ptr<const void>, std::function<void()>>> handlers_;
};

}  // namespace viduva
