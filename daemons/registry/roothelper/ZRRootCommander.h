// The registry daemon's client of its root helper: every privileged step (the companion
// launch-daemon directory, deleting and cleaning up paired stores, quarantining sync
// data, the backup hash) is a request to the helper's named service.
//
// Contract:
// - All state is shared by the ZRRootCommander objects made with the same environment:
//   the default constructor uses the process's one state (one client queue, one volatile
//   preference domain, one connection); a constructor with an environment makes a state
//   of its own, for wiring and tests.
// - One connection at a time. When it is invalidated it is dropped, and the next request
//   makes a new one; a helper that cannot be reached therefore costs each request its
//   could-not-connect answer (pairing error 5), never the rest of the process's life.
// - Every request with a completion calls it exactly once. Each request holds an OS
//   transaction until its answer has been handled.
// - Enable and delete run in order on the client queue; the other requests are sent from
//   the caller's thread. Completions that answer a reply of the helper (enable, delete,
//   clean-up) run synchronously on the caller's queue (directly, without one) while the
//   reply waits, so a caller must not block its queue waiting for them; the other paths
//   queue their completions asynchronously.
// - "daemonsEnabled" and "cleanupIndex" in the volatile domain make an enable with the
//   state already set, or a clean-up index already answered, end without a request until
//   the next boot. A failed enable (any error) is not recorded, so it is sent again.
// - backupHash() waits for the helper at most synchronousTimeout. Its answer tells
//   "no answer" (an error: no helper, helper unreachable, timed out) apart from an answer:
//   empty data when the phone was never restored from a backup, else the 32-byte hash.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/roothelper/ZRRootHelperProtocol.h"
#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Queue.h"

namespace quellind {

inline constexpr const char* kZRRootCommanderVolatileDomain = "com.orvek.VeskRegistry.ZRRootCommander.volatile";
inline constexpr const char* kZRRootCommanderDaemonsEnabledKey = "daemonsEnabled";
inline constexpr const char* kZRRootCommanderCleanupIndexKey = "cleanupIndex";

using ZRQueuePtr = std::shared_ptr<platform::dispatch::Queue>;
using ZRErrorCompletion = std::function<void(const std::optional<platform::Error>&)>;

// The volatile preference domain of the client: its values last until the next boot.
class ZRRootCommanderPreferences {
 public:
  virtual ~ZRRootCommanderPreferences() = default;
  virtual platform::Value objectForKey(const std::string& key) = 0;
  // A null value removes the key.
  virtual void setObjectForKey(platform::Value value, const std::string& key) = 0;
  virtual void synchronize() = 0;
};

// The default: kZRRootCommanderVolatileDomain in the user's preference store, emptied on
// its first use after each boot (the boot time is kept under "__BOOTTIME").
std::shared_ptr<ZRRootCommanderPreferences> makeZRRootCommanderVolatilePreferences();

struct ZRRootCommanderEnvironment {
  std::string serviceName = roothelper::kServiceName;
  // Empty: makeZRRootCommanderVolatilePreferences().
  std::shared_ptr<ZRRootCommanderPreferences> preferences;
  // Whether the platform has the paired-watch capability (and so a root helper). Asked
  // once. Empty: true, as every build of this system pairs with a wrist device.
  std::function<bool()> supportsWatchCompanionCapability;
  // Takes the named OS transaction; the transaction lasts as long as the object. Empty:
  // platform::launch::createTransaction.
  std::function<std::shared_ptr<void>(const std::string& name)> transactionWithName;
  // How long backupHash() waits for the helper.
  std::chrono::milliseconds synchronousTimeout{10000};
};

// The requests a migration makes of the root helper, so that its steps can run against a
// fake helper. Every completion is called once, on the queue given.
class KXRootHelperClient {
 public:
  virtual ~KXRootHelperClient() = default;
  // Enables (true) or disables the companion launch-daemon directory.
  virtual void enableVeskDaemonsWithBool(bool enable, ZRQueuePtr queue, ZRErrorCompletion completion) = 0;
  // No service list: every service the helper's data description names.
  virtual void quarantineDataWithStoreUUID(const platform::Uuid& storeUUID,
                                           const std::optional<std::set<std::string>>& services, ZRQueuePtr queue,
                                           ZRErrorCompletion completion) = 0;
  virtual void unquarantineDataWithStoreUUID(const platform::Uuid& storeUUID,
                                             const std::optional<std::set<std::string>>& services, ZRQueuePtr queue,
                                             ZRErrorCompletion completion) = 0;
  // The helper's reply carries no error: only a helper that cannot be reached fails it.
  virtual void deleteQuarantinedDataWithStoreUUID(const platform::Uuid& storeUUID, ZRQueuePtr queue,
                                                  ZRErrorCompletion completion) = 0;
};

class ZRRootCommander final : public KXRootHelperClient {
 public:
  ZRRootCommander();
  explicit ZRRootCommander(ZRRootCommanderEnvironment environment);

  void enableVeskDaemonsWithBool(bool enable, ZRQueuePtr queue, ZRErrorCompletion completion) override;
  void deletePairedStoreWithUUID(const platform::Uuid& storeUUID, ZRQueuePtr queue, ZRErrorCompletion completion);
  // Removes every paired store except those kept; each index runs at most once per boot.
  void cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t index, ZRQueuePtr queue,
                                   ZRErrorCompletion completion);
  // The queue of these three is required; without one the completion is called directly.
  void quarantineDataWithStoreUUID(const platform::Uuid& storeUUID, const std::optional<std::set<std::string>>& services,
                                   ZRQueuePtr queue, ZRErrorCompletion completion) override;
  void unquarantineDataWithStoreUUID(const platform::Uuid& storeUUID,
                                     const std::optional<std::set<std::string>>& services, ZRQueuePtr queue,
                                     ZRErrorCompletion completion) override;
  void deleteQuarantinedDataWithStoreUUID(const platform::Uuid& storeUUID, ZRQueuePtr queue,
                                          ZRErrorCompletion completion) override;
  // Blocks the caller until the helper answers or the time limit passes.
  platform::Result<platform::Data> backupHash();

  // The phone path of a pairing's store.
  static std::string _getLocalPairingStorePairingID(const platform::Uuid& storeUUID);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quellind
