// Fakes of the daemon's collaborators that more than one test drives: the root-helper
// client, the class-D link and the messaging service with its notifier and disconnector.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "daemons/registry/workflows/KXSagaTransactions.h"
#include "daemons/registry/workflows/KXWorkflowServices.h"

namespace quellind::workflows::testing {

using platform::Error;
using platform::Uuid;

// The device under test: FakeMessaging logs calls for it by bare name and marks calls for other
// devices.
inline const Uuid kWrist = *Uuid::parse("0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9");

// The root-helper client: answers on the queue it is given, with the scripted errors.
class FakeRootHelper final : public KXRootHelperClient {
 public:
  void enableVeskDaemonsWithBool(bool enable, KXQueuePtr queue, KXErrorCompletion completion) override {
    answer("daemons:" + std::string(enable ? "on" : "off"), switchError, queue, std::move(completion));
  }
  // The set of names is not recorded, so a test can check the store from the journal but not the
  // restriction passed with it.
  void quarantineDataWithStoreUUID(const platform::Uuid& store, const std::optional<std::set<std::string>>&,
                                   KXQueuePtr queue, KXErrorCompletion completion) override {
    answer("quarantine:" + store.string(), quarantineError, queue, std::move(completion));
  }
  void unquarantineDataWithStoreUUID(const platform::Uuid& store, const std::optional<std::set<std::string>>&,
                                     KXQueuePtr queue, KXErrorCompletion completion) override {
    answer("unquarantine:" + store.string(), unquarantineError, queue, std::move(completion));
  }
  void deleteQuarantinedDataWithStoreUUID(const platform::Uuid& store, KXQueuePtr queue,
                                          KXErrorCompletion completion) override {
    answer("delete:" + store.string(), deleteError, queue, std::move(completion));
  }

  // In the order in which the requests were made, logged before any answer.
  std::vector<std::string> calls;
  // Without a value the call succeeds. An error stays set and is given to each later call of its
  // kind until the test changes it.
  std::optional<Error> switchError, quarantineError, unquarantineError, deleteError;

 private:
  // The completion goes through the queue, so it does not run inside the request itself. The error
  // is copied now; changing the scripted one afterwards does not alter an answer already queued.
  void answer(std::string call, std::optional<Error> error, const KXQueuePtr& queue, KXErrorCompletion completion) {
    calls.push_back(std::move(call));
    queue->async([completion = std::move(completion), error] { completion(error); });
  }
};

// The status call does nothing and never calls back, so a test that waits for its answer would not
// go on. Only redeliveries are counted.
class FakeClassD final : public KXMigrationCompletionSender {
 public:
  void sendMigrationCompletionWithStatus(std::uint64_t, const platform::Uuid&, std::function<void(bool)>) override {}
  void redeliverMessages() override { ++redeliveries; }
  int redeliveries = 0;
};

// The messaging service, the migrator as notifier and the daemon as disconnector, in one
// journal. Calls answer on the queue given, at once unless held.
class FakeMessaging final : public KXRVXLocalPairing,
                            public KXRVXAccountPlusDeviceNotifier,
                            public KXServiceDisconnection,
                            public KXBluetoothUnpairer {
 public:
  void stopForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { answer("stop", d, q, std::move(c)); }
  void addPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { answer("add", d, q, std::move(c)); }
  void connectPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    answer("connect", d, q, std::move(c));
  }
  void setupCompletedForPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    answer("setupCompleted", d, q, std::move(c));
  }
  void unpairStartForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override {
    answer("unpairStart", d, q, std::move(c));
  }
  void deletePairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { answer("delete", d, q, std::move(c)); }
  void unpairForDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { answer("unpair", d, q, std::move(c)); }
  void forgetPairedDevice(const Uuid& d, KXQueuePtr q, KXErrorCompletion c) override { answer("forget", d, q, std::move(c)); }

  void clearPairingFlags() override { calls.push_back("clearFlags"); }
  void notifyWhenRVXSuppliesAccountPlusDevice(Block block) override {
    blocks.push_back(block);
    // With a device already supplied, the block runs before this registration returns, so the
    // caller must be ready for it beforehand.
    if (suppliedFor) supply(*suppliedFor);
  }
  // Removes the entries equal to the given block, so the caller has to keep the one it registered.
  void removeNotifyWhenRVXSuppliesAccountPlusDevice(const Block& block) override { std::erase(blocks, block); }
  // Calls every registered block once and drops them, as the migrator does.
  void supply(const Uuid& uuid) {
    // The list is taken out first, so a block may register or remove others while it runs without
    // disturbing the loop. A block removed at that point is still called, as it is no longer in
    // the member list.
    auto called = std::move(blocks);
    blocks.clear();
    for (auto& block : called) (*block)(uuid);
  }

  void setServiceDisconnectionWithBool(bool disconnect) override {
    calls.push_back(disconnect ? "disconnect" : "reconnect");
  }

  // Answers inside the call and not on a queue, with either the whole set or an empty one; a
  // partial unpairing cannot be scripted.
  void unpairDevices(const std::set<Uuid>& devices, std::function<void(const std::set<Uuid>&)> finished) override {
    calls.push_back("btUnpair");
    finished(bluetoothUnpairWorks ? devices : std::set<Uuid>{});
  }

  std::vector<std::string> calls;
  // Keyed by the plain call name, such as "stop", without the ":other" mark, so a failure applies
  // whatever the device.
  std::map<std::string, Error> failures;
  std::string hold;  // this call does not answer until release()
  // Room for one completion: a second call with the held name before release() would replace the
  // first.
  KXErrorCompletion held;
  std::vector<Block> blocks;
  std::optional<Uuid> suppliedFor;
  bool bluetoothUnpairWorks = true;

  // Needs a held call, since calling an empty std::function throws. The failure is looked up now,
  // so it may be scripted while the call is held. The name in hold stays, and the next call with
  // it is held again.
  void release() {
    auto completion = std::move(held);
    held = nullptr;
    auto failure = failures.find(hold);
    completion(failure == failures.end() ? std::nullopt : std::optional<Error>(failure->second));
  }

 private:
  void answer(const std::string& name, const Uuid& device, const KXQueuePtr& queue, KXErrorCompletion completion) {
    // "stop" for kWrist is logged as "stop", and for another device as "stop:other".
    calls.push_back(name + (device == kWrist ? "" : ":other"));
    auto failure = failures.find(name);
    std::optional<Error> error = failure == failures.end() ? std::nullopt : std::optional<Error>(failure->second);
    if (name == hold) {
      // Keeps the caller's queue with the completion, so that a released answer arrives there like
      // an immediate one. The error comes from release(), not from the lookup above.
      held = [queue, completion](const std::optional<Error>& e) { queue->async([completion, e] { completion(e); }); };
      return;
    }
    queue->async([completion = std::move(completion), error] { completion(error); });
  }
};

}  // namespace quellind::workflows::testing
