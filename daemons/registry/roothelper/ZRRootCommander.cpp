#include "daemons/registry/roothelper/ZRRootCommander.h"

#include <atomic>
#include <mutex>

#include "daemons/registry/foundation/preferences/ZRPreferences.h"
#include "daemons/registry/foundation/transactions/ZROSTransaction.h"
#include "platform/base/Files.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Connection.h"
#include "platform/log/Log.h"

namespace quellind {

namespace files = platform::files;
namespace ipc = platform::ipc;
using platform::Array;
using platform::Data;
using platform::Error;
using platform::Result;
using platform::Uuid;
using platform::Value;

namespace {

const platform::log::Logger& log() {
  static const platform::log::Logger& logger = platform::log::Logger::get("com.orvek.VeskRegistry", "daemon");
  return logger;
}

class VolatilePreferences : public ZRRootCommanderPreferences {
 public:
  VolatilePreferences() : reader_(ZRVolatilePreferences::initWithDomain(kZRRootCommanderVolatileDomain)) {}
  Value objectForKey(const std::string& key) override { return reader_->objectForKeyedSubscript(key); }
  void setObjectForKey(Value value, const std::string& key) override {
    reader_->setObjectForKeyedSubscript(std::move(value), key);
  }
  void synchronize() override { reader_->synchronize(); }

 private:
  std::shared_ptr<ZRVolatilePreferences> reader_;
};

Error rootHelperError(const std::string& description, const std::optional<Error>& underlying = std::nullopt) {
  platform::Dictionary info;
  info.set(platform::kLocalizedDescriptionKey, description);
  if (underlying) info.set(platform::kUnderlyingErrorKey, underlying->toValue());
  return Error(kZRPairingErrorDomain, kZRPairingErrorRootHelper, std::move(info));
}

using RootHelper = roothelper::ZRLaunchDaemonHLNDaemonDelegate;
using HelperAnswer = platform::Result<std::optional<Error>>;

// A request that did not reach the helper, or whose answer did not fit.
void logFailure(const std::string& label, const Error& error) { log().error("Error %{public}@ %{public}@", label, error); }

// Completions of the paths that do not answer a reply of the helper.
template <typename Completion, typename... Args>
void completeAsync(const ZRQueuePtr& queue, const Completion& completion, Args... args) {
  if (!completion) return;
  if (queue) {
    queue->async([completion, args...] { completion(args...); });
  } else {
    completion(args...);
  }
}

// Completions that answer a reply: the reply waits for them.
template <typename Completion, typename... Args>
void completeSync(const ZRQueuePtr& queue, const Completion& completion, Args... args) {
  if (!completion) return;
  if (queue) {
    queue->sync([&] { completion(args...); });
  } else {
    completion(args...);
  }
}

// One open request: its transaction and the guard that lets only the first answer through.
class PendingRequest {
 public:
  explicit PendingRequest(std::shared_ptr<void> transaction) : transaction_(std::move(transaction)) {}
  // False when the request was already answered.
  bool claim() { return !answered_.exchange(true); }
  void release() { transaction_.reset(); }

 private:
  std::atomic<bool> answered_{false};
  std::shared_ptr<void> transaction_;
};

// The transaction ends once the completion has run, wherever it runs.
void finishAsync(const std::shared_ptr<PendingRequest>& pending, const ZRQueuePtr& queue,
                 const ZRErrorCompletion& completion, const std::optional<Error>& error) {
  completeAsync(queue, ZRErrorCompletion([pending, completion](const std::optional<Error>& e) {
                  if (completion) completion(e);
                  pending->release();
                }),
                error);
}

void finishSync(const std::shared_ptr<PendingRequest>& pending, const ZRQueuePtr& queue,
                const ZRErrorCompletion& completion, const std::optional<Error>& error) {
  completeSync(queue, completion, error);
  pending->release();
}

}  // namespace

struct ZRRootCommander::State : std::enable_shared_from_this<ZRRootCommander::State> {
  explicit State(ZRRootCommanderEnvironment env) : environment(std::move(env)) {
    clientQueue = platform::dispatch::Queue::serial("com.orvek.veskregistry.rootcommander");
    preferences = environment.preferences ? environment.preferences : makeZRRootCommanderVolatilePreferences();
  }

  bool supportsWatchCompanionCapability() {
    std::call_once(capabilityOnce, [&] {
      capability = environment.supportsWatchCompanionCapability ? environment.supportsWatchCompanionCapability()
                                                                : true;
    });
    return capability;
  }

  std::shared_ptr<PendingRequest> beginRequest(const std::string& transactionName) {
    std::shared_ptr<void> transaction;
    if (environment.transactionWithName) {
      transaction = environment.transactionWithName(transactionName);
    } else {
      transaction = ZROSTransaction::transactionWithName(transactionName);
    }
    return std::make_shared<PendingRequest>(std::move(transaction));
  }

  // The client of the current connection, made anew when there is none (never made, or
  // invalidated).
  ipc::Client<RootHelper> daemon() {
    std::lock_guard lock(mutex);
    if (connection && !connection->isInvalidated()) return client;
    auto made = ipc::Connection::create(environment.serviceName, ipc::ConnectionOptions::Privileged);
    ipc::Client<RootHelper> madeClient(made, environment.synchronousTimeout);
    made->setInterruptionHandler([] { log().error("Private daemon connection interrupted"); });
    std::weak_ptr<State> weakState = weak_from_this();
    std::weak_ptr<ipc::Connection> weakConnection = made;
    made->setInvalidationHandler([weakState, weakConnection] {
      log().error("Private daemon connection invalidated");
      auto state = weakState.lock();
      if (!state) return;
      std::lock_guard lock(state->mutex);
      // Only the connection this handler belongs to; a newer one stays.
      if (state->connection == weakConnection.lock()) {
        state->connection.reset();
        state->client = {};
      }
    });
    made->resume();
    connection = made;
    client = madeClient;
    return madeClient;
  }

  void storeAndSynchronize(const std::string& key, Value value) {
    preferences->setObjectForKey(std::move(value), key);
    preferences->synchronize();
  }

  ZRRootCommanderEnvironment environment;
  ZRQueuePtr clientQueue;
  std::shared_ptr<ZRRootCommanderPreferences> preferences;
  std::once_flag capabilityOnce;
  bool capability = false;
  std::mutex mutex;
  std::shared_ptr<ipc::Connection> connection;
  ipc::Client<RootHelper> client;
};

std::shared_ptr<ZRRootCommanderPreferences> makeZRRootCommanderVolatilePreferences() {
  return std::make_shared<VolatilePreferences>();
}

ZRRootCommander::ZRRootCommander() {
  static const std::shared_ptr<State> shared = std::make_shared<State>(ZRRootCommanderEnvironment{});
  state_ = shared;
}

ZRRootCommander::ZRRootCommander(ZRRootCommanderEnvironment environment)
    : state_(std::make_shared<State>(std::move(environment))) {}

std::string ZRRootCommander::_getLocalPairingStorePairingID(const Uuid& storeUUID) {
  return "/var/mobile/Library/DeviceRegistry/" + storeUUID.string();
}

void ZRRootCommander::enableVeskDaemonsWithBool(bool enable, ZRQueuePtr queue, ZRErrorCompletion completion) {
  auto state = state_;
  state->clientQueue->async([state, enable, queue = std::move(queue), completion = std::move(completion)] {
    const std::optional<Error> none;
    if (!state->supportsWatchCompanionCapability()) {
      log().log("This platform has no companion launch daemons");
      return completeAsync(queue, completion, none);
    }
    const std::int64_t wanted = enable ? 2 : 1;
    const std::int64_t recorded = state->preferences->objectForKey(kZRRootCommanderDaemonsEnabledKey).int64Value(0);
    log().log("daemonsEnabled %lld", recorded);
    const bool send = recorded == 0 || ((recorded == 1 || recorded == 2) && recorded != wanted);
    if (!send) {
      log().log("Vesk daemon state already set");
      return completeAsync(queue, completion, none);
    }
    log().log(enable ? "enabling" : "disabling");
    auto pending = state->beginRequest("daemons");
    state->daemon().call(RootHelper::kEnableVeskDaemons, enable, [state, pending, queue, completion, wanted](HelperAnswer answer) {
      if (!pending->claim()) return;
      if (!answer) {
        logFailure("setting vesk daemon state", answer.error());
        state->storeAndSynchronize(kZRRootCommanderDaemonsEnabledKey, Value(0));
        log().error("Could not connect to root daemon");
        return finishAsync(pending, queue, completion, rootHelperError("Could not connect to root daemon", answer.error()));
      }
      const std::optional<Error>& error = *answer;
      if (!error) {
        state->storeAndSynchronize(kZRRootCommanderDaemonsEnabledKey, Value(wanted));
      } else {
        // A failed launch-directory call is passed on and not recorded, so the next
        // request tries again instead of believing it done until reboot.
        state->storeAndSynchronize(kZRRootCommanderDaemonsEnabledKey, Value(0));
        log().error("Error %{public}@", *error);
      }
      finishSync(pending, queue, completion, error);
    });
  });
}

void ZRRootCommander::deletePairedStoreWithUUID(const Uuid& storeUUID, ZRQueuePtr queue,
                                                ZRErrorCompletion completion) {
  auto state = state_;
  state->clientQueue->async([state, storeUUID, queue = std::move(queue), completion = std::move(completion)] {
    log().log("deleting paired store %{public}@", storeUUID);
    if (!state->supportsWatchCompanionCapability()) {
      std::optional<Error> error;
      platform::Status removed = files::removeItem(files::devicePath(_getLocalPairingStorePairingID(storeUUID)));
      if (!removed.ok()) error = removed.error();
      return completeAsync(queue, completion, error);
    }
    auto pending = state->beginRequest("delete");
    state->daemon().call(RootHelper::kDeletePairedStore, storeUUID, [pending, queue, completion](HelperAnswer answer) {
      if (!pending->claim()) return;
      if (!answer) {
        logFailure("deleting paired store", answer.error());
        log().error("Could not connect to root daemon");
        return finishAsync(pending, queue, completion, rootHelperError("Could not connect to root daemon", answer.error()));
      }
      finishSync(pending, queue, completion, *answer);
    });
  });
}

void ZRRootCommander::cleanupPairedStoreWithUUIDs(const std::vector<Uuid>& keep, std::uint64_t index,
                                                  ZRQueuePtr queue, ZRErrorCompletion completion) {
  auto state = state_;
  log().log("cleaning up paired stores except %{public}@", Value(Array(keep.begin(), keep.end())));
  if (!state->supportsWatchCompanionCapability()) {
    return completeAsync(queue, completion,
                         std::optional<Error>(rootHelperError("This platform has no root helper")));
  }
  const std::uint64_t recorded = state->preferences->objectForKey(kZRRootCommanderCleanupIndexKey).uint64Value(0);
  log().log("cleanupIndex %llu", recorded);
  if (recorded != 0 && recorded == index + 1) {
    log().log("Skipping cleanup, looks like we've already completed it");
    return completeAsync(queue, completion, std::optional<Error>());
  }
  auto pending = state->beginRequest("cleanup");
  state->daemon().call(RootHelper::kCleanupPairingStore, keep, [state, pending, queue, completion, index](HelperAnswer answer) {
    if (!pending->claim()) return;
    if (!answer) {
      logFailure("cleaning up paired stores", answer.error());
      log().error("Could not connect to root daemon");
      return finishAsync(pending, queue, completion, rootHelperError("Could not connect to root daemon", answer.error()));
    }
    const std::optional<Error>& error = *answer;
    // Answered, even with an error: this index is not run again this boot.
    state->storeAndSynchronize(kZRRootCommanderCleanupIndexKey, Value(index + 1));
    log().error("Error %{public}@", error);
    finishSync(pending, queue, completion, error);
  });
}

namespace {

// The quarantine family: completions always asynchronous on the queue.
template <class M, class... A>
void sendQuarantineRequest(ZRRootCommander::State& state, const std::string& label, const std::string& transaction,
                           bool logsError, ZRQueuePtr queue, std::function<void(const std::optional<Error>&)> answer,
                           const M& method, A&&... arguments) {
  if (!state.supportsWatchCompanionCapability()) {
    return completeAsync(queue, answer, std::optional<Error>(rootHelperError("This platform has no root helper")));
  }
  auto pending = state.beginRequest(transaction);
  state.daemon().call(method, std::forward<A>(arguments)..., [pending, queue, answer, logsError, label](typename M::Result reply) {
    if (!pending->claim()) return;
    if (!reply) {
      logFailure(label, reply.error());
      log().error("Could not connect to root daemon");
      return finishAsync(pending, queue, answer, rootHelperError("Could not connect to root daemon", reply.error()));
    }
    std::optional<Error> error;
    if constexpr (!std::is_same_v<typename M::Result, platform::Status>) error = *reply;
    if (logsError) log().error("Error %{public}@", error);
    finishAsync(pending, queue, answer, error);
  });
}

}  // namespace

void ZRRootCommander::quarantineDataWithStoreUUID(const Uuid& storeUUID,
                                                  const std::optional<std::set<std::string>>& services,
                                                  ZRQueuePtr queue, ZRErrorCompletion completion) {
  sendQuarantineRequest(*state_, "quarantining data", "quarantining", true, std::move(queue), std::move(completion),
                        RootHelper::kQuarantineData, storeUUID, services);
}

void ZRRootCommander::unquarantineDataWithStoreUUID(const Uuid& storeUUID,
                                                    const std::optional<std::set<std::string>>& services,
                                                    ZRQueuePtr queue, ZRErrorCompletion completion) {
  sendQuarantineRequest(*state_, "unquarantining data", "unquarantining", true, std::move(queue),
                        std::move(completion), RootHelper::kUnquarantineData, storeUUID, services);
}

void ZRRootCommander::deleteQuarantinedDataWithStoreUUID(const Uuid& storeUUID, ZRQueuePtr queue,
                                                         ZRErrorCompletion completion) {
  sendQuarantineRequest(*state_, "deleting quarantined data", "deletingQ", false, std::move(queue),
                        std::move(completion), RootHelper::kDeleteQuarantinedData, storeUUID);
}

Result<Data> ZRRootCommander::backupHash() {
  auto state = state_;
  if (!state->supportsWatchCompanionCapability()) return rootHelperError("This platform has no root helper");
  auto pending = state->beginRequest("backupHash");
  // The reply's error is always none; only its data counts.
  auto reply = state->daemon().call(RootHelper::kGetBackupHash);
  std::optional<Result<Data>> answer;
  if (reply) {
    answer = Result<Data>(std::get<0>(*reply));
  } else {
    logFailure("backup hash", reply.error());
    answer = rootHelperError("No backup hash from the root daemon", reply.error());
  }
  pending->release();
  if (!answer) answer = rootHelperError("No backup hash from the root daemon");
  if (answer->ok()) {
    log().log("Returning backupHash %@", Value(answer->value()));
  } else {
    log().log("Returning backupHash %@", answer->error());
  }
  return *answer;
}

}  // namespace quellind
