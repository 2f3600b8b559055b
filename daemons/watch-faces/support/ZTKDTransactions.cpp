#include "daemons/watch-faces/support/ZTKDTransactions.h"

#include <deque>
#include <map>
#include <mutex>

#include "platform/dispatch/Queue.h"
#include "platform/launch/Transaction.h"
#include "platform/log/Log.h"
#include "platform/watchface/ZTKNames.h"

namespace hostrand {
namespace {

std::mutex& tableMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<std::string, std::deque<std::shared_ptr<platform::launch::Transaction>>>& table() {
  static auto* open = new std::map<std::string, std::deque<std::shared_ptr<platform::launch::Transaction>>>();
  return *open;
}

// An end leaves the process 30 s more before it is clean, so that the next request of a
// burst finds it still up. Kept alive, not at work: a SIGTERM does not wait for it.
void holdExtension(const std::string& name) {
  static auto* queue = new std::shared_ptr<platform::dispatch::Queue>(
      platform::dispatch::Queue::serial("com.orvek.dialmere.daemon-transaction-queue"));
  auto extension = platform::launch::createKeepAliveTransaction(name + "--30s-extension");
  (*queue)->after(30, [extension] {});
}

}  // namespace

void ZTKDBeginTransaction(const std::string& name) {
  auto transaction = platform::launch::createTransaction(name);
  std::lock_guard lock(tableMutex());
  table()[name].push_back(std::move(transaction));
}

void ZTKDEndTransaction(const std::string& name) {
  // Before the transaction ends, so that the process is never without one in between.
  holdExtension(name);
  std::shared_ptr<platform::launch::Transaction> ending;
  {
    std::lock_guard lock(tableMutex());
    auto it = table().find(name);
    if (it == table().end() || it->second.empty()) {
      platform::watchface::ZTKLoggingObjectForDomain(16).error("Transaction imbalance: %{public}@ ended more often than begun",
                                                               name);
      return;
    }
    ending = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) table().erase(it);
  }
}

std::size_t ZTKDOpenTransactionCount(const std::string& name) {
  std::lock_guard lock(tableMutex());
  auto it = table().find(name);
  return it == table().end() ? 0 : it->second.size();
}

namespace {
// Ends its transaction once, whether the block ran or was dropped.
struct TransactionHold {
  std::string name;
  bool ended = false;
  explicit TransactionHold(std::string n) : name(std::move(n)) { ZTKDBeginTransaction(name); }
  void end() {
    if (ended) return;
    ended = true;
    ZTKDEndTransaction(name);
  }
  ~TransactionHold() { end(); }
};
}  // namespace

std::function<void()> ZTKDInTransaction(const std::string& name, std::function<void()> block) {
  auto hold = std::make_shared<TransactionHold>(name);
  return [hold, block = std::move(block)] {
    block();
    hold->end();
  };
}

std::shared_ptr<void> ZTKDPeerConnectedTransaction(const std::string& name) {
  return platform::launch::createKeepAliveTransaction(name);
}

void ZTKDExitWhenClean() { platform::launch::exitWhenClean(); }

}  // namespace hostrand
