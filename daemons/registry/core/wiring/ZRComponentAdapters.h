// The daemon's seams over its finished components: the state-machine slots, the unpair
// flow runner with the unpair trigger file, and the root-helper client.
//
// All calls are made on the registry daemon queue, as for every seam.
#pragma once

#include <memory>

#include "daemons/registry/core/seams/ZRDaemonSeams.h"
#include "daemons/registry/core/slots/ZRStateMachineSlots.h"
#include "daemons/registry/core/unpair/ZRUnpairFlowRunner.h"
#include "daemons/registry/core/unpair/ZRUnpairTriggerFile.h"
#include "daemons/registry/roothelper/ZRRootCommander.h"

namespace quellind {

class ZRSlotsAdapter final : public ZRSlots {
 public:
  explicit ZRSlotsAdapter(std::shared_ptr<ZRStateMachineSlots> slots) : slots_(std::move(slots)) {}
  void movePairedSlotToActiveSlotWithPairingID(const std::optional<platform::Uuid>& pairingID,
                                               std::function<void(bool)> completion) override;
  void clearActiveSlotWithCompletion(std::function<void()> completion) override;
  void deleteSlotWithPairingID(const platform::Uuid& pairingID) override;
  void saveActiveSlotToPairedSlot() override { slots_->saveActiveSlotToPairedSlot(); }

 private:
  std::shared_ptr<ZRStateMachineSlots> slots_;
};

// The unpair flows without completions, as the daemon's start-up and settling ask for
// them, and the trigger file.
class ZRUnpairFlowsAdapter final : public ZRUnpairFlows {
 public:
  ZRUnpairFlowsAdapter(std::shared_ptr<ZRUnpairFlowRunner> runner, std::shared_ptr<ZRUnpairTriggerFile> triggerFile)
      : runner_(std::move(runner)), triggerFile_(std::move(triggerFile)) {}
  void unpairDevices(const std::vector<platform::Uuid>& pairingIDs, std::uint64_t reason, bool later) override;
  void unpairEverythingBecause(std::uint64_t reason) override;
  bool needToUnpairADevice() override { return runner_->needToUnpairADevice(); }
  bool unpairIfNeeded() override { return runner_->unpairIfNeededWithBlock({}); }
  ZRUnpairTriggerFileState unpairTriggerFileState() override { return triggerFile_->check(); }
  bool unpairTriggerFileExists() override { return !triggerFile_->unpairTriggerFileDoesNotExist(); }
  void createUnpairTriggerFile(bool create) override { triggerFile_->createUnpairTriggerFile(create); }

 private:
  std::shared_ptr<ZRUnpairFlowRunner> runner_;
  std::shared_ptr<ZRUnpairTriggerFile> triggerFile_;
};

// The trigger file's restore marker, asked of whichever root commander the daemon holds.
class ZRRootCommanderBackupHash final : public ZRBackupHashSource {
 public:
  explicit ZRRootCommanderBackupHash(std::weak_ptr<ZRRootCommanding> commander) : commander_(std::move(commander)) {}
  platform::Result<platform::Data> backupHash() override;

 private:
  std::weak_ptr<ZRRootCommanding> commander_;
};

// The root helper's client as the daemon's seam. Answers are handled on `queue` (the
// registry daemon queue); failures of the fire-and-forget requests are logged.
class ZRRootCommanderClient final : public ZRRootCommanding {
 public:
  ZRRootCommanderClient(std::shared_ptr<ZRRootCommander> commander, std::shared_ptr<platform::dispatch::Queue> queue)
      : commander_(std::move(commander)), queue_(std::move(queue)) {}
  void cleanupPairedStoreWithUUIDs(const std::vector<platform::Uuid>& keep, std::uint64_t index) override;
  void enableVeskDaemonsWithBool(bool enable,
                                 std::function<void(const std::optional<platform::Error>&)> completion) override;
  void deletePairedStoreWithUUID(const platform::Uuid& storeUUID) override;
  platform::Result<platform::Data> backupHash() override { return commander_->backupHash(); }

 private:
  std::shared_ptr<ZRRootCommander> commander_;
  std::shared_ptr<platform::dispatch::Queue> queue_;
};

}  // namespace quellind
