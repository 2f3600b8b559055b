/*
 * Finishes a fetch operation at most once, whichever thread gets there first, and starts the
 * queries of operations handed to the shared manager.
 */
#include "platform/healthui/SMFetchOperation.h"

namespace platform::healthui {

void SMHealthQueryFetchOperation::completedWithResults(std::any results, std::optional<Error> error) {
  Completion completion;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    // Moved out under the lock but called after it is released, so the completion may call
    // isFinished() without deadlocking.
    completion = std::move(completion_);
  }
  if (completion) completion(*this, std::move(results), std::move(error));
}

bool SMHealthQueryFetchOperation::isFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return finished_;
}

SMOutstandingFetchOperationManager& SMOutstandingFetchOperationManager::sharedOperationManager() {
  static SMOutstandingFetchOperationManager manager;
  return manager;
}

void SMOutstandingFetchOperationManager::addFetchOperation(const std::shared_ptr<SMHealthQueryFetchOperation>& operation) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts operations, not queries; the lock is released before the queries run.
    ++started_;
  }
  for (const auto& query : operation->queries()) operation->healthStore()->executeQuery(query);
}

std::size_t SMOutstandingFetchOperationManager::operationsStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

}  // namespace platform::healthui
