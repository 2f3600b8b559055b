#include "platform/launch/Transaction.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "platform/log/Log.h"

namespace platform::launch {

namespace {

const log::Logger& logger() { return log::Logger::get("platform.launch", "transaction"); }

// Read by the signal handler: only lock-free atomics.
std::atomic<long> gLive{0};
std::atomic<bool> gTerminationPending{false};
std::atomic<bool> gExitWhenClean{false};
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void endAsSignalled() {
  // With the default disposition back, the raised signal ends the process the way the
  // deferred SIGTERM would have.
  signal(SIGTERM, SIG_DFL);
  raise(SIGTERM);
}

void onTerminate(int) {
  if (gLive.load() > 0) {
    gTerminationPending.store(true);
    return;
  }
  // Blocked while this handler runs; delivered, and fatal, as soon as it returns.
  endAsSignalled();
}

void installHandlerOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
  });
}

// Once: the process is clean and asked to end when it is.
void endClean(const char* why) {
  static std::atomic<bool> ended{false};
  if (ended.exchange(true)) return;
  logger().log("No transaction is open (%{public}@); exiting clean", why);
  kill(getpid(), SIGTERM);
}

struct Registry {
  std::mutex mutex;
  std::shared_ptr<std::function<void()>> workEnded;
  std::map<std::uint64_t, std::string> live;  // ids grow, so this is creation order
  std::uint64_t next = 1;
};

Registry& registry() {
  static Registry* instance = new Registry;  // transactions may end during static destruction
  return *instance;
}

}  // namespace

Transaction::Transaction(Private, std::string name, std::uint64_t id, bool defersTermination)
    : name_(std::move(name)), id_(id), defersTermination_(defersTermination) {}

Transaction::~Transaction() {
  bool clean = false;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.erase(id_);
    clean = r.live.empty();
  }
  if (clean && gExitWhenClean.load()) endClean("the last one ended");
  if (!defersTermination_) return;
  const bool last = gLive.fetch_sub(1) == 1;
  if (last) {
    std::shared_ptr<std::function<void()>> handler;
    {
      auto& r = registry();
      std::lock_guard lock(r.mutex);
      handler = r.workEnded;
    }
    if (handler) (*handler)();
  }
  if (last && gTerminationPending.load()) {
    logger().log("The last transaction (%{public}@) ended; ending the process for the deferred SIGTERM", name_);
    endAsSignalled();
  }
}

void installTerminationHandler() { installHandlerOnce(); }

std::shared_ptr<Transaction> createTransaction(std::string name) {
  installHandlerOnce();
  // Counted before it is booked, so a SIGTERM from here on is deferred.
  gLive.fetch_add(1);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::uint64_t id = r.next++;
  r.live.emplace(id, name);
  return std::make_shared<Transaction>(Transaction::Private{}, std::move(name), id);
}

std::shared_ptr<Transaction> createKeepAliveTransaction(std::string name) {
  // The handler still goes in: a SIGTERM that comes while only keep-alives live ends the
  // process as it would without them.
  installHandlerOnce();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::uint64_t id = r.next++;
  r.live.emplace(id, name);
  return std::make_shared<Transaction>(Transaction::Private{}, std::move(name), id, /*defersTermination=*/false);
}

std::vector<std::string> liveTransactionNames() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string> names;
  for (const auto& [id, name] : r.live) names.push_back(name);
  return names;
}

std::size_t liveTransactionCount() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.live.size();
}

bool isTerminationDeferred() { return gTerminationPending.load(); }

void exitWhenClean() {
  if (gExitWhenClean.exchange(true)) return;
  if (liveTransactionCount() == 0) endClean("none was open");
}

bool isExitWhenCleanRequested() { return gExitWhenClean.load(); }

std::size_t liveWorkTransactionCount() {
  const long live = gLive.load();
  return live > 0 ? static_cast<std::size_t>(live) : 0;
}

void setWorkTransactionsEndedHandler(std::function<void()> handler) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.workEnded = handler ? std::make_shared<std::function<void()>>(std::move(handler)) : nullptr;
}

}  // namespace platform::launch
