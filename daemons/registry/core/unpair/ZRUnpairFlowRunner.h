// The unpair flows: marking the recovery of devices as requested, and running the
// requested unpairs one device at a time, each by a forced switch to the device and the
// recovery of its slot's recovery manager.
//
// Contract:
// - Made and used only on the registry daemon queue.
// - Requesting only marks recovery managers and persists the mark, so requested unpairs
//   survive a restart and are picked up by the next unpairIfNeededWithBlock().
// - At most one unpair runs at a time (the active recovery manager's recovery). An unpair
//   that did not finish, or whose slot could not be switched to, is not started again
//   until it is requested again or the daemon restarts. No unpair
//   starts while an active-device assertion is held or the status is pairing (1),
//   switching (3) or migrating (4); the caller learns it from the true answer.
// - Waiting completions are called on the registry daemon queue, asynchronously and in
//   the order they were given, once a call finds nothing left to unpair.
// - The transaction "unpairSelectedDevices" is held from a request until its completion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemons/registry/core/slots/ZRStateMachineSlots.h"
#include "platform/base/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/DeviceCollection.h"

namespace quellind {

class ZRRegistryDialogs;

enum ZRUnpairReason : std::uint64_t {
  ZRUnpairReasonNone = 0,
  ZRUnpairReasonOther = 2,
  ZRUnpairReasonTriggerFileMissing = 3,
  ZRUnpairReasonDeviceManagementRestriction = 4,
};

inline constexpr const char* kZRUnpairTransactionName = "unpairSelectedDevices";
inline constexpr const char* kZRUnpairAssertionProcessName = "VeskRegistry.unpair";
inline constexpr const char* kZRPairedWatchDidNotResetAlert = "RepeatingAlertPairedWatchDidNotReset";
inline constexpr std::uint64_t kZRSwitchTypeForcedBeforeUnpair = 5;

// The daemon's unpair flows seam (seams.unpairFlows) once the daemon runs them; the seam's
// calls are the ones below without a completion.
class ZRUnpairFlowRunner final : public ZRUnpairFlows, public std::enable_shared_from_this<ZRUnpairFlowRunner> {
 public:
  // The context's queue is the registry daemon queue; the context is held weakly and read
  // for the records, the status, the dialogs' last unpair reason, the alerts, the switcher
  // and the active-device assertions (reached through its bounded hop).
  ZRUnpairFlowRunner(const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<ZRStateMachineSlots> slots);

  // 2 "other", 3 "unpairTriggerFileMissing", 4 "deviceManagementRestriction", any other
  // value "unexpectedReason<n>".
  static std::string unpairReasonString(std::uint64_t reason);

  // Requests recovery for each pairing; without `later`, runs unpairIfNeededWithBlock()
  // and calls the completion once nothing is left to unpair. With reason 3 the wrist
  // device is not asked to unpair itself (its remote-unpair step is removed).
  void unpairDevices(const std::vector<platform::Uuid>& pairingIDs, std::uint64_t reason, bool later,
                     std::function<void()> completion);
  // Every paired record of the collection, in collection order, with later false.
  void unpairEverythingBecause(std::uint64_t reason, std::function<void()> completion);

  bool needToUnpairADevice() override;
  // True while an unpair runs or the daemon is busy (the completion waits); false when
  // nothing needed unpairing (the waiting completions are queued).
  bool unpairIfNeededWithBlock(std::function<void()> completion);

  void unpairDevices(const std::vector<platform::Uuid>& pairingIDs, std::uint64_t reason, bool later) override {
    unpairDevices(pairingIDs, reason, later, {});
  }
  void unpairEverythingBecause(std::uint64_t reason) override { unpairEverythingBecause(reason, {}); }
  bool unpairIfNeeded() override { return unpairIfNeededWithBlock({}); }

  // Removes the "com.orvek.sharing" folder of the pairing's local store when its record
  // has a store. The folder is found from the pairing ID under the fixed store directory,
  // never from the path the record holds.
  void deleteSharingPathWithPairingID(const platform::Uuid& pairingID);
  static std::filesystem::path localPairingStorePath(const platform::Uuid& pairingID);

  // The recovery of the pairing ended with steps still to do, or its slot could not be
  // loaded: its unpair is not started again in this process unless it is requested anew
  // (the next start of the daemon tries again).
  void unpairDidNotFinish(const platform::Uuid& pairingID) { unfinished_.insert(pairingID); }
  bool unpairDidNotFinishFor(const platform::Uuid& pairingID) const { return unfinished_.count(pairingID) != 0; }

  // Where the reason of an unpair it starts is kept, held weakly (the daemon owns both);
  // none: the reason is only logged.
  void setDialogs(std::weak_ptr<ZRRegistryDialogs> dialogs) { dialogs_ = std::move(dialogs); }

  bool nothingNeedsToBeUnpaired() const { return nothingNeedsToBeUnpaired_; }
  // For the other callers that request a recovery (startRecovery, client unpair requests).
  void clearNothingNeedsToBeUnpaired() { nothingNeedsToBeUnpaired_ = false; }
  const std::optional<std::string>& unpairAssertion() const { return unpairAssertion_; }
  // Hands the assertion over for release when the recovery ends, and forgets it.
  std::optional<std::string> takeUnpairAssertion() { return std::exchange(unpairAssertion_, std::nullopt); }
  std::size_t waitingCompletionCount() const { return unpairDevicesCompletionBlocks_.size(); }

 private:
  void unpairDevice(const platform::Uuid& deviceID);
  std::shared_ptr<const platform::registry::ZRMutableDeviceCollection> deviceCollection() const;

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRStateMachineSlots> slots_;
  std::weak_ptr<ZRDaemonContext> context_;
  std::weak_ptr<ZRRegistryDialogs> dialogs_;
  std::vector<std::function<void()>> unpairDevicesCompletionBlocks_;
  bool nothingNeedsToBeUnpaired_ = false;
  std::optional<std::string> unpairAssertion_;
  std::set<platform::Uuid> unfinished_;
};

}  // namespace quellind
