// The fourteen states of the pairing state machine. A state has no data of its own: each is
// one stateless object that names itself, says which events lead where, whether it has a
// timer, and what happens when it is entered and left. The machine refers to a state by
// that object.
//
// Contract:
// - Entry and exit actions run on the registry daemon queue, inside the machine's switch.
//   An action that must raise an event does so through the delegate's processEvent (or
//   queues work on the registry daemon queue), never through the machine directly, so the
//   event is delivered after the switch has finished.
// - An entry action may name the next state to pass on to; the machine then leaves the
//   state at once with the same event, and the state is never stored.
// - A transition table is made anew on every request; its content never changes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemons/registry/foundation/queues/ZRQueue.h"
#include "daemons/registry/pairing/ZRStateMachineState.h"

namespace quellind::pairing {

using ZRTransitionTable = std::map<std::string, std::string, std::less<>>;

// What an entry or exit action works on: the machine's record and the queue it runs on.
struct ZRStateContext {
  std::shared_ptr<ZRStateMachineState> record;
  std::shared_ptr<ZRQueue> queue;
};

class ZRState {
 public:
  virtual ~ZRState() = default;
  // The class name, for logs.
  virtual std::string_view className() const = 0;
  virtual std::string stateName() const = 0;
  // None: the state has no table (only the check state, which never settles).
  virtual std::optional<ZRTransitionTable> eventStateTransitionTable() const { return std::nullopt; }
  // Seconds of the state timer; 0 or less: no timer.
  virtual double timeout() const { return -1; }
  virtual std::optional<std::string> globalTimeoutEvent() const { return std::nullopt; }
  virtual double inAdditionToAGlobalTimeoutHeresALocalTimeout() const { return -1; }
  // The name of a state to pass on to, or none to stay.
  virtual std::optional<std::string> entry(const ZRStateContext&, const std::string& /*event*/) const {
    return std::nullopt;
  }
  virtual void exit(const ZRStateContext&, const std::string& /*event*/) const {}
};

// Every state, in the order the machine's state table is built from.
const std::vector<const ZRState*>& ZRAllStates();

// The state names.
namespace states {
inline constexpr const char* kUnpaired = "unpaired";
inline constexpr const char* kPaired = "paired";
inline constexpr const char* kConfigure = "configure";
inline constexpr const char* kEnablingDaemons = "enablingDaemons";
inline constexpr const char* kFinalizePairing = "finalizePairing";
inline constexpr const char* kCompatibilityCheck = "compatibilityCheckState";
inline constexpr const char* kCompatibilityUpdate = "compatibilityUpdateState";
inline constexpr const char* kPairedCompatibilityUpdate = "pairedCompatibilityUpdateState";
inline constexpr const char* kPairedConfigure = "pairedConfigureState";
inline constexpr const char* kBluetoothDiscovering = "bluetoothDiscovering";
inline constexpr const char* kBluetoothAdvertising = "bluetoothAdvertising";
inline constexpr const char* kCompleteBTRVXPairing = "completeBTRVXPairing";
inline constexpr const char* kTriggerRecoveryManager = "triggerRecoveryManager";
inline constexpr const char* kMigrationCheck = "migrationCheckState";
}  // namespace states

}  // namespace quellind::pairing
