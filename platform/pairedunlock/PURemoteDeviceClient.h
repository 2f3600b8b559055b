// What a settings pane asks of the paired-unlock service about the wrist device: its
// state, remote actions, the removal of its lockout, and leaving unlock pairing.
//
//   auto client = PURemoteDeviceClient::make(delegate);
//   client->queryRemoteDeviceState([](const StateOrNone& state, const ErrorOrNone& error) { ... });
//   client->requestRemoteDeviceRemoteAction(1, 2);  // result: delegate's remoteDeviceDidCompleteRemoteAction
//
// Contract:
// - Nothing here waits on the caller's thread: the query's answer and every delegate call
//   come on another queue, so a pane hops to the main queue itself.
// - The delegate (held weakly) also hears the wrist device's state notices
//   (didGetRemoteDeviceState) and the lockout removal's result.
// - make() builds the service's client (PUConnection); a program's tests may install
//   another maker for the panes it loads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/pairedunlock/PUConnection.h"

namespace platform::pairedunlock {

// The remote actions a wrist device runs with the user's passcode there.
enum PURemoteAction : std::int64_t {
  kPURemoteActionCancel = 0,
  kPURemoteActionCreatePasscode = 1,
  kPURemoteActionChangePasscode = 2,
  kPURemoteActionRemovePasscode = 3,
  kPURemoteActionEnableUnlock = 4,
  kPURemoteActionDisableWristDetection = 5,
  kPURemoteActionEnableWristDetection = 6,
};
// A name for log texts; "unknown (N)" outside the list.
std::string PURemoteActionToString(std::int64_t action);

class PURemoteDeviceClient {
 public:
  using StateHandler = std::function<void(const StateOrNone& state, const ErrorOrNone& error)>;
  using Maker = std::function<std::shared_ptr<PURemoteDeviceClient>(std::weak_ptr<PUConnectionDelegate>)>;

  virtual ~PURemoteDeviceClient() = default;
  virtual void queryRemoteDeviceState(StateHandler done) = 0;
  virtual void requestRemoteDeviceRemoteAction(std::int64_t action, std::int64_t passcodeType) = 0;
  virtual void requestRemoteDeviceRemoveLockout() = 0;
  virtual void unpairForUnlock() = 0;

  static std::shared_ptr<PURemoteDeviceClient> make(std::weak_ptr<PUConnectionDelegate> delegate);
  // An empty maker puts the service's client back.
  static void setMaker(Maker maker);
};

}  // namespace platform::pairedunlock
