// What every registry daemon component reads: the daemon's queue, the device history, the
// active slot's state machine and recovery manager, the published status code, the
// collaborators behind the seams and the secure properties. The components themselves are
// not here: each is given the peers it calls when the daemon wires it.
//
// Contract:
// - One context per daemon, made before anything else of it and filled in as init() makes
//   each part; a part not made (or not given) stays empty, and whoever reads it checks.
// - Read and changed on the registry daemon queue only. A component holds the context
//   weakly and reads it when it acts, so a slot that installs another machine, or a
//   collaborator replaced at start, is seen at once by everyone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "daemons/registry/election/KXVeskRegistryStatusCodeElection.h"
#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "platform/dispatch/Queue.h"
#include "platform/registry/History.h"
#include "platform/registry/SecurePropertyStore.h"

namespace quellind {

struct ZRDaemonContext {
  std::shared_ptr<platform::dispatch::Queue> queue;  // the registry daemon queue
  std::shared_ptr<platform::registry::ZRDeviceCollectionHistory> history;
  std::shared_ptr<KXVeskRegistryStatusCodeElection> election;
  // The collaborators, the active machine and the active recovery manager among them.
  ZRDaemonSeams seams;
  // Empty until the first unlock loads the store.
  std::shared_ptr<platform::registry::ZRSecureDevicePropertyStore> secureProperties;

  // Where the active-device assertions live (the main queue). Empty: they are reached in
  // place, on the registry daemon queue.
  std::shared_ptr<platform::dispatch::Queue> assertionQueue;

  std::shared_ptr<platform::registry::ZRMutableDeviceCollection> deviceCollection() const {
    return history ? history->deviceCollection() : nullptr;
  }
  const std::shared_ptr<ZRActiveMachine>& activeMachine() const { return seams.activeMachine; }
  const std::shared_ptr<ZRActiveRecoveryManager>& activeRecoveryManager() const { return seams.activeRecoveryManager; }
  // Invalid before the election exists.
  std::uint64_t statusCode() const { return election ? election->statusCode() : ZRPairedDeviceRegistryStatusCodeInvalid; }

  // Runs the block where the active-device assertions live and waits for it at most
  // kAssertionHopTimeoutSeconds: the registry queue never waits for the main queue without
  // bound. A block not run by then never runs, so what it would have read keeps its
  // default.
  static constexpr double kAssertionHopTimeoutSeconds = 5.0;
  void onAssertionQueue(const std::function<void()>& block) const;
  // The same hop to seams.assertions; nothing runs when there are none.
  void withActiveDeviceAssertions(const std::function<void(ZRActiveDeviceAssertions&)>& block) const;
};

}  // namespace quellind
