// What the pairing entry points and the pairing-client operations need of the registry
// daemon itself. The daemon implements ZRPairingDelegate; tests use a small fake.
//
// Every call is made on the registry daemon queue and must not wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemons/registry/seams/ZRDaemonSeams.h"
#include "daemons/registry/seams/ZRStateMachineState.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Support.h"

namespace quellind {

// One proxy of the public registry service, as the report decision sees it: whether it
// is marked as the pairing client, and whether its client is the companion app (by the
// entitlements its executable is granted).
struct ZRPairingClient {
  bool pairing = false;
  bool companionApp = false;
};

// What only the daemon holds: its settling and recovery start, the pairing transaction and
// vote it drops again when a recovery begins, the version override it logs, and its
// public-service proxies. Everything else the entry points reach through the context.
class ZRPairingDelegate {
 public:
  virtual ~ZRPairingDelegate() = default;

  // `startRecovery`: lightens and requests the unpair of the active recovery manager and
  // runs the pending unpairs.
  virtual void startRecovery() = 0;
  // `onIdleSettleState`: settles now when the daemon is idle (it runs requested unpairs).
  virtual void onIdleSettleState() = 0;
  // Replaces the daemon's `pairingTransaction` with a new OS transaction named "pairing"
  // and its `pairingStatusCodeVote` with a new vote for status code 1 of the election.
  virtual void beginPairingTransactionAndVote() = 0;
  // The public-service proxies (`hlnClients`), in order.
  virtual std::vector<ZRPairingClient> pairingClients() = 0;
};

// The process-level services the entry points use: signalling a process of this system
// by its command name (false when none was found or the signal could not be sent), and
// the watchdog's stack-shot burst. Empty members: the process signaler and the shared
// watchdog.
struct ZRPairingPlatform {
  std::function<bool(const std::string& name, int signal)> signalProcessNamed;
  std::function<void(const std::string& reason, std::uint32_t exceptionNumber)> takeStackshotBurst;
};

}  // namespace quellind
