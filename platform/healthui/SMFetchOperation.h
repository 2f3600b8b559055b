// Fetch operations: a set of health-store queries run as one unit for a data provider,
// finished once with results or an error, and the shared manager that runs them.
//
// Contract:
// - SMHealthQueryFetchOperation's completion is called exactly once, with the results and
//   error handed to completedWithResults (later calls are ignored), on the thread that
//   finishes it (the store's queue).
// - The manager runs each operation's queries on the operation's store at once, keeps the
//   operation until it finishes, and counts what it ran (for tests and the cache's
//   "fetched once" promise).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Error.h"
#include "platform/health/SMHealthStore.h"

namespace platform::healthui {

class SMHealthQueryFetchOperation : public std::enable_shared_from_this<SMHealthQueryFetchOperation> {
 public:
  using Completion = std::function<void(SMHealthQueryFetchOperation&, std::any results, std::optional<Error>)>;
  SMHealthQueryFetchOperation(std::shared_ptr<health::SMHealthStore> store, Completion completion)
      : store_(std::move(store)), completion_(std::move(completion)) {}
  void setQueries(std::vector<std::shared_ptr<health::SMQuery>> queries) { queries_ = std::move(queries); }
  const std::vector<std::shared_ptr<health::SMQuery>>& queries() const { return queries_; }
  const std::shared_ptr<health::SMHealthStore>& healthStore() const { return store_; }
  void setClientPriority(int p) { clientPriority_ = p; }
  void setOperationPriority(int p) { operationPriority_ = p; }
  // Finishes the operation; only the first call counts.
  void completedWithResults(std::any results, std::optional<Error> error);
  bool isFinished() const;

 private:
  std::shared_ptr<health::SMHealthStore> store_;
  Completion completion_;
  std::vector<std::shared_ptr<health::SMQuery>> queries_;
  int clientPriority_ = 0, operationPriority_ = 0;
  mutable std::mutex mutex_;
  bool finished_ = false;
};

class SMOutstandingFetchOperationManager {
 public:
  static SMOutstandingFetchOperationManager& sharedOperationManager();
  void addFetchOperation(const std::shared_ptr<SMHealthQueryFetchOperation>& operation);
  std::size_t operationsStarted() const;

 private:
  mutable std::mutex mutex_;
  std::size_t started_ = 0;
};

}  // namespace platform::healthui
