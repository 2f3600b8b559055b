// The activity app's one cache of daily activity summaries (a day's rings), keyed by cache
// index and filled by one long-running summary query of health-service.
//
// Contract:
// - The map is written on the main queue only; screens read it there in constant time.
// - After each answer it posts FitnessActivitySummaryCacheChangedNotification on the main
//   queue with "range" [lowest, highest] of the cache indices whose summary changed (days
//   that the answer brought anew or different), whatever order the answer had; an answer
//   that changed nothing posts nothing.
// - A query error is logged and clears the query; the summaries already cached stay, and the
//   next loadDataIfNeeded starts a fresh query.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/health/SMHealthStore.h"

namespace fitness {

class FitnessActivitySummaryCache : public std::enable_shared_from_this<FitnessActivitySummaryCache> {
 public:
  // How far back the query reaches: about ten years of days.
  static constexpr std::int64_t kDaysBack = 3660;
  FitnessActivitySummaryCache(std::shared_ptr<platform::health::SMHealthStore> store, std::string timeZone);
  ~FitnessActivitySummaryCache();
  void loadDataIfNeeded(std::int64_t todayIndex);
  bool isLoaded() const { return loaded_; }
  bool isQueryRunning() const { return query_ != nullptr; }
  std::optional<platform::health::SMActivitySummary> summaryForIndex(std::int64_t index) const;
  // The first day holding a summary (today when none).
  std::optional<std::int64_t> firstIndex() const;
  std::size_t count() const { return summaries_.size(); }
  // Merges an answer (main queue), answering the changed range; exposed for its tests.
  std::optional<std::pair<std::int64_t, std::int64_t>> store(const std::vector<platform::health::SMActivitySummary>& summaries);
  // Runs on the main queue after each answer (the notification is posted as well).
  std::function<void()> onAnswer;

 private:
  void failed(const std::shared_ptr<platform::health::SMActivitySummaryQuery>& query, const platform::Error& error);
  std::shared_ptr<platform::health::SMHealthStore> store_;
  std::string timeZone_;
  std::shared_ptr<platform::health::SMActivitySummaryQuery> query_;
  std::map<std::int64_t, platform::health::SMActivitySummary> summaries_;
  bool loaded_ = false;
};

}  // namespace fitness
