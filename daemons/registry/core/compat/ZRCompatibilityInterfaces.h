// What the compatibility-state keeper needs of the pairing state machine, of the class-D
// messaging link and of the registry daemon. The keeper's view of the active machine, the
// link adapter of ZRRVXLinks.h and the daemon implement these; tests use small fakes.
//
// All calls are made on the registry daemon queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "daemons/registry/links/ZRImmutableRVXDevice.h"
#include "daemons/registry/links/ZRRemoteObjectDelegate.h"
#include "daemons/registry/protocol/ZRPropertyValue.h"
#include "platform/base/Value.h"
#include "platform/registry/DeviceCollection.h"
#include "platform/registry/Diffs.h"
#include "platform/registry/RegistryNames.h"

namespace quellind {

using platform::registry::ZRCompatibilityState;

// The active pairing state machine and its state, as the keeper sees them.
class ZRCompatibilityMachine {
 public:
  virtual ~ZRCompatibilityMachine() = default;
  // Of the machine.
  virtual bool invalidated() const = 0;
  virtual bool isAlmostPaired() const = 0;
  // Of its state (persisted with the machine).
  virtual std::optional<platform::Uuid> deviceID() const = 0;
  virtual bool isPaired() const = 0;
  virtual bool shouldAllowConnectionDuringPairing() const = 0;
  virtual ZRCompatibilityState compatibilityState() const = 0;
  virtual std::int64_t remotePairingVersion() const = 0;
  // 0: nothing sent yet.
  virtual ZRCompatibilityState lastCompatibilityStateSentToKivra() const = 0;
  virtual void setLastCompatibilityStateSentToKivra(ZRCompatibilityState state) = 0;
  // Seconds since 1 January 2001; 0: never.
  virtual double lastCompatibilityStateDateSentToKivra() const = 0;
  virtual void setLastCompatibilityStateDateSentToKivra(double seconds) = 0;
};

// The class-D link as far as traffic classes and the pairing-mode request go.
class ZRClassDTrafficLink {
 public:
  virtual ~ZRClassDTrafficLink() = default;
  // Empty while the link has none (or is held disconnected).
  virtual std::shared_ptr<ZRImmutableRVXDevice> defaultPairedDevice() const = 0;
  virtual void updateTrafficClassesWithClasses(std::shared_ptr<ZRRemoteObjectTrafficClasses> classes) = 0;
  // No sent block: a lost request is repaired by the next one or by the resend timer.
  virtual void sendPairingModeRequest(ZRCompatibilityState mode, const platform::Uuid& toRVXBTUUID) = 0;
  // What the link's callbacks carry to name it (the ZRRemoteObject's address).
  virtual const void* identity() const = 0;
};

// What only the registry daemon holds: its history saving, its idle settling and the
// status-code votes and transactions it keeps. Everything else the keeper reads from the
// daemon's context.
class ZRCompatibilityDelegate {
 public:
  virtual ~ZRCompatibilityDelegate() = default;

  // Saves the device history and the active state machine.
  virtual void saveZRState() = 0;
  // Idle settling: queued on the registry daemon queue, and the "notIdle" transaction,
  // taken unless already held (the settle releases it).
  virtual void queueOnIdleSettleState() = 0;
  virtual void holdNotIdleTransaction() = 0;
  // The recovery's vote for unpairing.
  virtual bool hasRecoveryStatusCodeVote() = 0;
  virtual void castRecoveryStatusCodeVote() = 0;
  // Drops the pairing vote and the "pairing" transaction.
  virtual void dropPairingStatusCodeVoteAndTransaction() = 0;
};

}  // namespace quellind
