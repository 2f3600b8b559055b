// The state-machine slots: each paired wrist device owns a pairing state machine and a
// recovery manager. Only the active device's pair is loaded (the active slot); the others
// rest in their paired slot files in the state directory:
//
//   slot              state machine                 recovery manager
//   active            "activeStateMachine.plist"    "recoveryState.bin"
//   paired slot of P  "stateMachine-<P>.plist"      "recoveryManager-<P>.plist"
//
// Contract:
// - Made and used only on the registry daemon queue (the queue given at construction).
// - Every completion takes the success. Failure completions, and the success of a switch
//   to the slot already active, are queued on the registry daemon queue, never called
//   before the operation returns. The success completions of loading and clearing run
//   from the delegate's initializeStateMachineWithBlock() block.
// - A slot is complete when its state machine loads, names a device, and that device's
//   recovery manager holds steps; an incomplete slot is never installed. A paired slot
//   that is loaded also writes its machine to the active state-machine file, so the next
//   start loads the same slot. A damaged
//   state-machine file is set aside ("<name>.damaged") and the slot counts as incomplete.
// - Saving the active slot clears the machine's out-of-band key and passcode first, so
//   they never reach a slot file.
// - switchStateMachine() is all or nothing. When the target's slot cannot be loaded, the
//   outgoing slot stays installed and its active files are written back, so memory and
//   disk both still name the outgoing device; the completion gets false and the caller
//   must not mark the target active.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "daemons/registry/seams/ZRDaemonContext.h"
#include "daemons/registry/core/slots/ZRSlotInterfaces.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/Diffs.h"

namespace quellind {

class ZRCompatibilityStateKeeper;
class ZRRegistryDialogs;
class ZRPairingReports;

using ZRSlotCompletion = std::function<void(bool success)>;

// What only the daemon holds for the slots: it hears the active recovery manager's runs,
// and initializes a newly installed machine (its messaging links and remote properties).
// The rest the slots do themselves through the daemon context.
class ZRStateMachineSlotsDelegate {
 public:
  virtual ~ZRStateMachineSlotsDelegate() = default;
  // The previous manager (or none) loses its delegate; the new one, already the context's
  // active recovery manager, gets the daemon as its delegate and the registry daemon queue
  // as its delegate queue.
  virtual void adoptActiveRecoveryManager(const std::shared_ptr<ZRSlotRecoveryManager>& previous,
                                          const std::shared_ptr<ZRSlotRecoveryManager>& manager) = 0;
  // Runs the block once the daemon has initialized the newly installed machine (its
  // remote-property send and the messaging links; the slots have already brought the last
  // unpair reason, the is-paired counters and the published state up to date).
  virtual void initializeStateMachineWithBlock(std::function<void()> block) = 0;
};

// The daemon's slots seam (seams.slots) once the daemon runs them.
class ZRStateMachineSlots final : public ZRSlots {
 public:
  // The context's queue is the registry daemon queue. An installed machine becomes the
  // context's active machine (the pairing coordinator is reset with it); a deleted
  // pairing slot takes its record, its local pairing store and its store path with it.
  ZRStateMachineSlots(const std::shared_ptr<ZRDaemonContext>& context, std::shared_ptr<ZRSlotStore> store,
                      std::weak_ptr<ZRStateMachineSlotsDelegate> delegate);

  // The components an installed machine updates, held weakly: the daemon owns them and
  // the slots. One left empty is skipped.
  struct Peers {
    std::weak_ptr<ZRCompatibilityStateKeeper> compatibilityKeeper;  // the legacy pairing version
    std::weak_ptr<ZRRegistryDialogs> dialogs;                       // the last unpair reason
    std::weak_ptr<ZRPairingReports> pairingReports;                 // the is-paired key
  };
  void setPeers(Peers peers) { peers_ = std::move(peers); }

  // The active slot; empty until the first slot is installed.
  const std::shared_ptr<ZRSlotStateMachine>& activeMachine() const { return activeMachine_; }
  const std::shared_ptr<ZRSlotRecoveryManager>& activeRecoveryManager() const { return activeRecoveryManager_; }

  // The active machine's device; when it names none, the active recovery manager's.
  std::optional<platform::Uuid> getActiveSlotPairingID() const;
  // The active machine is paired, names a device and has not been invalidated.
  bool shouldSaveActiveSlot() const;
  // Writes the active slot to its paired slot files. An unpaired active slot writes
  // nothing and succeeds. On failure the partial paired files are removed.
  bool saveActiveSlotToPairedSlot() override;
  // Deletes the slot's files and local pairing store; for a pairing also removes its
  // device record and purges the secure properties it held.
  void deleteSlotWithPairingID(const std::optional<platform::Uuid>& pairingID) override;
  // Deletes the active slot and installs a fresh, unpaired machine.
  void clearActiveSlotWithCompletion(ZRSlotCompletion completion) override;
  // Loads the pairing's slot (the active files for none) into the active slot.
  void movePairedSlotToActiveSlotWithPairingID(const std::optional<platform::Uuid>& pairingID,
                                               ZRSlotCompletion completion) override;
  // Saves the active slot and loads the pairing's slot, or clears the active slot for none.
  void switchStateMachine(const std::optional<platform::Uuid>& pairingID, ZRSlotCompletion completion);
  // Makes them the active ones and has the daemon initialize the machine; the block runs
  // when that has finished.
  void _switchToStateMachine(std::shared_ptr<ZRSlotStateMachine> machine,
                             std::shared_ptr<ZRSlotRecoveryManager> manager, std::function<void()> block);

  // The recovery manager of a pairing: the active one when the pairing is none or the
  // active manager's device; otherwise the one of its paired recovery file (an empty
  // manager bound to that file when there is none).
  std::shared_ptr<ZRSlotRecoveryManager> recoveryManagerForPairingID(const std::optional<platform::Uuid>& pairingID);
  // The same for a caller that may have no slots: their answer when there are some;
  // without them only the context's active manager is known, for none or for its own device.
  static std::shared_ptr<ZRSlotRecoveryManager> recoveryManagerForPairingID(const std::shared_ptr<ZRStateMachineSlots>& slots,
                                                                            const ZRDaemonContext& context,
                                                                            const std::optional<platform::Uuid>& pairingID);

 private:
  // Loads a slot; false when it is incomplete (nothing installed, no file changed).
  bool loadSlot(const std::optional<platform::Uuid>& pairingID, ZRSlotCompletion& completion);
  void restoreActiveFiles();
  void queueCompletion(ZRSlotCompletion completion, bool success, std::function<void()> log);

  std::shared_ptr<platform::dispatch::Queue> queue_;
  std::shared_ptr<ZRSlotStore> store_;
  std::weak_ptr<ZRStateMachineSlotsDelegate> delegate_;
  std::weak_ptr<ZRDaemonContext> context_;
  Peers peers_;
  std::shared_ptr<ZRSlotStateMachine> activeMachine_;
  std::shared_ptr<ZRSlotRecoveryManager> activeRecoveryManager_;
};

}  // namespace quellind
