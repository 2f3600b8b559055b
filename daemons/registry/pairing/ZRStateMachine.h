// The pairing state machine: the phone's side of the pairing with one wrist device, kept
// in a persisted record and driven by named events. The registry daemon turns what happens
// into events; the machine and its states reach the daemon's components through the
// daemon's context (discovery, the dialogs, the active slot and its recovery manager, the
// compatibility publisher, the device records, the messaging upkeep) and the daemon itself
// (its recovery start) through its delegate.
//
// Contract:
// - Every operation runs on the registry daemon queue (the machine's queue); its timers
//   deliver there too. No locks.
// - Until resume() the machine is starting: events are queued in arrival order and
//   delivered after the stored state is restored ("restarted") or, for a machine that
//   never ran, after "unpaired" is entered ("freshStart"). A second resume does nothing.
// - One event is switched at a time in the whole process: an entry or exit action that
//   called processEvent directly, or an event reaching a state without a table, is a
//   programming error that ends the process. Actions raise events for the daemon's active
//   machine, which receives them later on the daemon's queue.
// - In puppet mode another component decides the state: every event goes to the puppet
//   delegate, and the machine only mirrors the state it is told.
// - A stored or target state name the machine does not know (or one that can never be
//   stored, the check state's) requests recovery from the recovery manager and retires
//   the machine. A retired machine ignores everything and reads as "triggerRecoveryManager".
// - Persistence: after every operation that changed the record (a state switch or
//   restore, a counted bad PIN, a new puppet state) the archiver, when one is set, writes
//   the machine; a retired machine is never written by itself. The archive holds the
//   record only, under "stateMachineState".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/pairing/ZRState.h"
#include "daemons/registry/pairing/ZRStateMachineState.h"
#include "daemons/registry/pairing/ZRStateTimer.h"
#include "platform/base/Archive.h"

namespace quellind::pairing {

// The kill point of crash tests where a machine released before it resumed (by a rollback
// at the start) is about to resume and take the release in.
inline constexpr const char* kReleasedBeforeResumeKillPoint = "quellind:resume-with-release";

class ZRStateMachine final : public ZRActiveMachine,
                             public platform::archive::Codable,
                             public std::enable_shared_from_this<ZRStateMachine> {
 public:
  static constexpr const char* kClassName = "ZRStateMachine";
  // Writes the machine where the daemon keeps it; false when the write failed.
  using Archiver = std::function<bool(const ZRStateMachine&)>;

  static std::shared_ptr<ZRStateMachine> init(std::shared_ptr<ZRQueue> queue = nullptr);
  // None when the record is absent.
  static std::shared_ptr<ZRStateMachine> initWithStateMachineState(std::shared_ptr<ZRStateMachineState> record,
                                                                   std::shared_ptr<ZRQueue> queue = nullptr);

  struct Private {};
  ZRStateMachine(Private, std::shared_ptr<ZRStateMachineState> record, std::shared_ptr<ZRQueue> queue);
  ~ZRStateMachine() override;

  void setArchiver(Archiver archiver) { archiver_ = std::move(archiver); }
  const std::shared_ptr<ZRQueue>& queue() const { return queue_; }
  void setQueue(std::shared_ptr<ZRQueue> queue);
  std::shared_ptr<ZRStateMachineDelegate> delegate() const { return record_->delegate(); }
  const std::shared_ptr<ZRStateMachineState>& record() const { return record_; }
  std::string description() const { return record_->description(); }

  // ---- ZRActiveMachine ----
  bool isBusy() const override;
  bool isPaired() const override { return record_->isPaired(); }
  bool isUnpaired() const override { return record_->isUnpaired(); }
  bool isAlmostPaired() const override;
  bool isPairingState() const override { return record_->isPairing(); }
  bool isOkayToStartOrRestartPairing() const override { return record_->isOkayToStartOrRestartPairing(); }
  std::string stateName() const override { return record_->stateNameForLog(); }
  std::optional<platform::Uuid> deviceID() const override { return record_->deviceID(); }
  ::quellind::ZRStateMachineState* state() override { return record_.get(); }
  bool hasPairingError() const override { return record_->pairingError().has_value(); }
  void setPairingError(const platform::Error& error) override { record_->setPairingError(error); }
  bool isPairingClientProcessMonitoringDisabled() const override {
    return record_->isPairingClientProcessMonitoringDisabled();
  }
  bool shouldAllowConnectionDuringPairing() const override { return record_->shouldAllowConnectionDuringPairing(); }
  void setDelegate(std::weak_ptr<ZRStateMachineDelegate> delegate) override { record_->setDelegate(std::move(delegate)); }
  void setContext(std::weak_ptr<ZRDaemonContext> context) override { record_->setDaemonContext(std::move(context)); }
  void setPeers(ZRMachinePeers peers) override { record_->setPeers(std::move(peers)); }
  void resume() override;
  void processEvent(const std::string& event) override;
  bool invalidated() const override { return invalidated_; }
  void invalidate() override;
  void clearPairingSecrets() override { record_->clearPairingSecrets(); }
  // Only a machine that has never had a state takes the device as paired.
  void adoptPairedDevice(const platform::Uuid& pairingID) override;
  void clearTimeouts() override;
  void suspendTimeout(const std::optional<std::string>& name) override;
  void resumeTimeout(const std::optional<std::string>& name) override;
  void createTimeout(const std::string& name, double seconds) override;
  void clearTimeout(const std::optional<std::string>& name) override;
  void restartTimeout(const std::string& name) override;
  void logTimeout(const std::optional<std::string>& name, const std::string& reason) override;
  void handToPairingDriver(ZRPairingMachineDriver& driver) override { driver.drivePairingMachine(shared_from_this()); }

  // ---- Puppet mode ----
  // The name must be one of the machine's states.
  void setPuppetState(const std::string& stateName, std::weak_ptr<ZRStateMachinePuppetDelegate> delegate) override;
  std::string currentStateName() const override { return currentState_ ? currentState_->stateName() : std::string(); }
  bool hasPuppetDelegate() const override { return !puppetDelegate_.expired(); }
  // The event is delivered later to the daemon's active machine. Before the machine is
  // resumed, the event releases the stored state instead: the machine resumes in it and
  // takes this event in place of "restarted" (the owner that held the state before the
  // restart, resuming its own work, has handed it back and its restart is no failure).
  // That release is written at once.
  void exitPuppetModeWithEvent(const std::string& event) override;
  // Queues the event, from any queue, for the machine installed in the daemon's active slot
  // when it runs on the daemon's queue; nothing without a context.
  static void processEventOnActiveMachine(const std::shared_ptr<ZRDaemonContext>& context, const std::string& event);
  // The highest pairing compatibility version the phone accepts: the publisher's, or the
  // system's when the daemon runs without one (the versions it would have been made with).
  static std::int64_t maxPairingCompatibilityVersion(const ZRDaemonContext& context);
  std::shared_ptr<ZRStateMachinePuppetDelegate> puppetDelegate() const { return puppetDelegate_.lock(); }

  // ---- Plain accessors ----
  const ZRState* currentState() const { return currentState_; }
  const std::shared_ptr<ZRStateTimer>& timer() const { return timer_; }
  const std::map<std::string, std::shared_ptr<ZRStateTimer>>& globalTimers() const { return globalTimers_; }

  // ---- Archiving ----
  std::string_view className() const override { return kClassName; }
  void encodeWithCoder(platform::archive::KeyedArchiver& coder) const override;
  // None when the record is missing or cannot be read.
  static std::shared_ptr<ZRStateMachine> initWithCoder(platform::archive::KeyedUnarchiver& coder);

  // The state of that name, or none.
  static const ZRState* stateNamed(std::string_view name);

 private:
  class Operation;

  void switchState(const std::string& target, const std::string& event);
  void recoverState(const std::string& name);
  void timerHelper(const ZRState& state, bool setGlobalTimer);
  void requestRecoveryForMissingState(const std::string& name);
  std::shared_ptr<ZRStateTimer>* timerNamed(const std::optional<std::string>& name);
  ZRStateContext context() const { return {record_, queue_}; }
  void notifyStateChanged();

  bool invalidated_ = false;
  std::shared_ptr<ZRStateMachineState> record_;
  std::weak_ptr<ZRStateMachinePuppetDelegate> puppetDelegate_;
  std::shared_ptr<ZRStateTimer> timer_;
  std::map<std::string, std::shared_ptr<ZRStateTimer>> globalTimers_;
  const ZRState* currentState_ = nullptr;
  std::shared_ptr<ZRQueue> queue_;
  Archiver archiver_;
  int operationDepth_ = 0;
  bool recordChanged_ = false;
};

}  // namespace quellind::pairing
